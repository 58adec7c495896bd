	.code
	.bank 0
	.org $e010
irq_reset:
          SEI     
          LDA     #$ff
          TAM     #$07
          STA     $2200
          ASL     A
le019_04:
          BBS1    <$04, le019_04
          TII     $2000, $2200, $0100
          BEQ     le019_04
          JSR     irq_2
          JMP     lc000_04
          .db     $0b
          RTS     

