	.code
	.bank 80
	.org $4000
loader:
          LDA     #$01
          STA     $4000
          JSR     l400c_00
          JMP     la000_00
          NOP     
l400c_00:
          NOP     
          RTS     
          BBS7    <$ff, l4011_00

