	.code
	.bank 0
	.org $ffff
irq_2:
          BBS7    <$78, lffab_00
          BBS7    <$53, lff85_00
          STA     $2200
          ASL     A
l0009_00:
          BBS1    <$04, l0009_00
          TII     $2000, $2200, $0100
          BEQ     l0009_00
          JSR     le000_00
          JMP     lc000_00
          .db     $0b
          RTS     

