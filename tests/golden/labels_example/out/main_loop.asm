	.code
	.bank 0
	.org $e010
reset_entry:
          LDX     #$08
le012_00:
          DEX     
          BNE     le012_00
          RTS     

