	.code
	.bank 0
	.org $e010
second:
          LDX     #$05
le012_01:
          DEX     
          BNE     le012_01
          JSR     first
          RTI     

