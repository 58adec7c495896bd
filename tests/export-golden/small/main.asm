; Rebuilds game.pce (8192 bytes, without its 512-byte header) with PCEAS:
;   pceas --raw main.asm
; writes main.pce. See README.txt.

	.include "equates.asm"
	.include "bank_00.asm"
