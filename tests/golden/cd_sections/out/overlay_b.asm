	.code
	.bank 82
	.org $8000
overlay_a:
          LDY     #$10
l8002_01:
          DEY     
          BPL     l8002_01
          RTI     

