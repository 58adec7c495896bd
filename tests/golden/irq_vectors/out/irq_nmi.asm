	.code
	.bank 0
	.org $e001
irq_nmi:
          PHA     
          PLA     
          RTI     

