	.code
	.bank 0
	.org $e000
a:
          BNE     ldfff_00
          RTS     

