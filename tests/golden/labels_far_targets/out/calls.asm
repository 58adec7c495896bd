	.code
	.bank 0
	.org $e000
calls:
          JSR     far_entry
          JSR     lc000_00
          JSR     long_name_that_goes_on_and_on_past_the_sixty_three_characters_a
le009_00:
          BBR0    <$12, le009_00
          RTS     

