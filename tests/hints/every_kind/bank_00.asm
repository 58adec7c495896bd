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
          LDA     #$01
          TAM     #$06
          LDA     #$02
          TAM     #$05
          LDA     #$7c
          STA     $2200
          LDA     #$e0
          STA     $2201
          JSR     sub_00_e06d
          JSR     sub_02_a000
          TMA     #$04
          PHA     
          LDA     #$03
          TAM     #$04
          JSR     sub_03_8000
          PLA     
          TAM     #$04
          JSR     sub_00_e0b6
          JSR     b1_init
          LDA     #$01
          JSR     dispatch
          JSR     sub_00_e0ac
          LDA     $2010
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
          LDA     <$10
loc_00_e077:
          CMP     <$10
          BEQ     loc_00_e077
          RTS     
sub_00_e07c:
          INC     <$10
          PLA     
          RTI     
	.if * > $e080
	.fail "bank $00: the stretch from $e000 (reset) has grown past $e080, a handler the vectors point at"
	.endif
	.org $e080
irq_1:
          PHA     
          LDA     $0000
          JMP     [$2200]
	.if * > $e087
	.fail "bank $00: the stretch from $e080 (irq_1) has grown past $e087, a handler the vectors point at"
	.endif
	.org $e087
irq_2:
          RTI     
data_00_e088:
    .db $53,$43,$4f,$52,$45,$00
; A = 0 or 1 only: the third word is never used
dispatch:
          ASL     A
          TAX     
          JMP     [$e093, X]
	.if * > $e093
	.fail "bank $00: the stretch from $e087 (irq_2) has grown past $e093, a place referred to by number"
	.endif
	.org $e093
data_00_e093:
    .db $a3,$e0,$a6,$e0,$a9,$e0,$00,$00
    .db $4c,$45,$56,$45,$4c,$20,$31,$00
sub_00_e0a3:
          STZ     <$20
          RTS     
sub_00_e0a6:
          INC     <$20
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
          LDA     #$04
          TAM     #$06
          JMP     b1_init
loc_00_e0c0:
          PLA     
          TAM     #$06
          RTS     
data_00_e0c4:
	.if * > $fff6
	.fail "bank $00: the stretch from $e093 (data_00_e093) has grown past $fff6, the interrupt vectors"
	.endif
	.ds $fff6-*, $ff
	.org $fff6
    .db $87,$e0,$80,$e0,$87,$e0,$87,$e0
    .db $00,$e0
	.if (* > 0) && (* < $fff6)
	.fail "bank $00: the stretch from $fff6 has grown past $10000, the end of the bank"
	.endif
