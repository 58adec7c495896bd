	.code
	.bank 0
	.org $e000
short:
          LDA     #$00
          STA     $2000

