	.code
	.bank 0
	.org $eaea
