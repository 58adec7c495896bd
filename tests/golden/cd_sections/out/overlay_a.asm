	.code
	.bank 82
	.org $8000
overlay_a:
          LDX     #$00
l8002_01:
          INX     
          BNE     l8002_01
          RTS     

