
	.data
	.bank 0
	.org $FFF6
	.dw $e000
	.dw $4123
	.dw $e000
	.dw $e001
	.dw $e010
