	.code
	.bank 0
	.org $e000
first:
          LDA     #$00
          STA     $2000
          RTS     

