
	.data
	.bank 0
	.org $FFF6
	.dw $e010
	.dw $e010
	.dw $e010
	.dw $e010
	.dw $e010
