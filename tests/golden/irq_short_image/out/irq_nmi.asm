	.code
	.bank 0
	.org $ffff
irq_2:
          BBS7    <$40, $0042
          RTI     

