	.code
	.bank 3
	.org $c000
c:
          BNE     lbfff_02
          RTS     
          RTS     

