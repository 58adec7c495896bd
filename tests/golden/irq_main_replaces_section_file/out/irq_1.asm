	.code
	.bank 0
	.org $4123
irq_1:
          INC     <$13
          BNE     l4128_01
          NOP     
l4128_01:
          RTI     

