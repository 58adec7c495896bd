	.code
	.bank 0
	.org $e000
boot:
          SEI     
          LDA     #$ff
          TAM     #$07
          STA     $2200
          ASL     A
le009_03:
          BBS1    <$04, le009_03
          TII     $2000, $2200, $0100
          BEQ     le009_03
          JSR     boot
          JMP     lc000_03
          .db     $0b
          RTS     

