	.code
	.bank 0
	.org $e010
tail:
          NOP     
          NOP     
          BRA     $e014
          BBR0    <$10, $e017
          RTI     

