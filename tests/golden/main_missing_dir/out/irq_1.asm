	.code
	.bank 0
	.org $e010
irq_2:
          NOP     
          NOP     
          NOP     
          NOP     
          NOP     
          RTI     

