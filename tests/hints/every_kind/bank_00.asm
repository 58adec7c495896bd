; bank $00 of image.pce, image bytes $00000-$01fff
	.bank $00
	.org $e000
; maps banks 1 to 4, then bank 5 from a variable
reset:
          SEI     
          CSH     
          CLD     
          LDX     #$ff	; an instruction's second byte: the comment goes on its line
          TXS     
          LDA     #$ff
          TAM     #$00
          LDA     #$f8
          TAM     #$01
          LDA     #bank(b1_init)
          TAM     #$06
          LDA     #bank(sub_02_a000)
          TAM     #$05
          LDA     #low(sub_00_e07c)
          STA     ram_2200
          LDA     #high(sub_00_e07c)
          STA     ram_2201
          JSR     sub_00_e06d
          JSR     sub_02_a000
          TMA     #$04
          PHA     
          LDA     #bank(sub_03_8000)
          TAM     #$04
          JSR     sub_03_8000
          PLA     
          TAM     #$04
          JSR     sub_00_e0b6
          JSR     b1_init
          LDA     #$01
          JSR     dispatch
          JSR     sub_00_e0ac
          LDA     score
          TAM     #$03
          JSR     sub_05_6000
          CLI     
loc_00_e04a:
          JSR     sub_00_e075
          BRA     loc_00_e04a
; six colours
palette:
    .dw $0000,$01ff,$0038,$0007
    .dw $01c0,$003f
    .db "TARVOLEX MAP TEST"	; the title
    .db $00
sub_00_e06d:
          ST0     #$05
          ST1     #$00
          ST2     #$00
data_00_e073:
    .db $33
code_00_e074:
          RTS     
sub_00_e075:
          LDA     <score
loc_00_e077:
          CMP     <score
          BEQ     loc_00_e077
          RTS     
sub_00_e07c:
          INC     <score
          PLA     
          RTI     
irq_1:
          PHA     
          LDA     VDC_SR_0000
          JMP     [ram_2200]
irq_2:
          RTI     
data_00_e088:
    .db $53,$43,$4f,$52,$45,$00
; A = 0 or 1 only: the third word is never used
dispatch:
          ASL     A
          TAX     
          JMP     [data_00_e093, X]
data_00_e093:
    .dw sub_00_e0a3
    .dw sub_00_e0a6
    .db $a9,$e0,$00,$00,$4c,$45,$56,$45
    .db $4c,$20,$31,$00
sub_00_e0a3:
          STZ     <zp_20
          RTS     
sub_00_e0a6:
          INC     <zp_20
          RTS     
data_00_e0a9:
    .db $c6,$20,$60
sub_00_e0ac:
          SEC     
          BCS     loc_00_e0b5
data_00_e0af:
    .db $0b,$1b,$2b,$3b,$4b,$5b
loc_00_e0b5:
          RTS     
sub_00_e0b6:
          TMA     #$06
          PHA     
          LDA     #bank(code_04_c000)
          TAM     #$06
          JMP     b1_init
loc_00_e0c0:
          PLA     
          TAM     #$06
          RTS     
data_00_e0c4:
	.if * > $fff6
	.fail "bank $00: the stretch from $e000 (reset) has grown past $fff6, the interrupt vectors"
	.endif
	.ds $fff6-*, $ff
	.org $fff6
    .dw irq_2
    .dw irq_1
    .dw irq_2
    .dw irq_2
    .dw reset
	.if (* > 0) && (* < $fff6)
	.fail "bank $00: the stretch from $fff6 has grown past $10000, the end of the bank"
	.endif
