
	.data
	.bank 0
	.org $FFF6
	.dw $e000
	.dw $e000
	.dw $e000
	.dw $e000
	.dw $e000
