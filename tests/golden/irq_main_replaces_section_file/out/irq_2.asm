	.code
	.bank 0
	.org $e000
irq_2:
          RTI     

