	.code
	.bank 0
	.org $e010
raw:
          NOP     
          NOP     
          NOP     
          NOP     
          NOP     
          RTI     

	.code
	.bank 0
	.org $e010
raw:
          NOP     
          NOP     
          NOP     
          NOP     
          NOP     
          RTI     

