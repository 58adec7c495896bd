
	.data
	.bank 0
	.org $FFF6
	.dw $e020
	.dw $e020
	.dw $e020
	.dw $e020
	.dw $e020
