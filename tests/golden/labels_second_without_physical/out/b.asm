	.code
	.bank 2
	.org $e000
b:
          BNE     ldfff_00
          RTS     

