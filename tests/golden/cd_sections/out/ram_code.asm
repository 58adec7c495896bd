	.code
	.bank f8
	.org $2010
ram_code_f8:
          STZ     <$20
          INC     <$20
          RTS     

	.code
	.bank fb
	.org $2010
ram_code_fb:
          STZ     <$20
          INC     <$20
          RTS     

