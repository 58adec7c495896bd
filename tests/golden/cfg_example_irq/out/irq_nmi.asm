	.code
	.bank 0
	.org $e020
irq_2:
          RTI     

