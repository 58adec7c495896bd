
	.data
	.bank 0
	.org $FFF6
	.dw $ffff
	.dw $ffff
	.dw $ffff
	.dw $ffff
	.dw $ffff
