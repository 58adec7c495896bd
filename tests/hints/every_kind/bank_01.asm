; bank $01 of image.pce, image bytes $02000-$03fff
	.bank $01
	.org $c000
b1_init:
          LDX     #$03
loc_01_c002:
          LDA     data_01_c015, X
          STA     zp_40, X
          DEX     
          BPL     loc_01_c002
          JSR     sub_01_c019
          JSR     print_inline
data_01_c011:
    .db $48,$49,$00
code_01_c014:
          RTS     
data_01_c015:
    .db $10,$20,$30,$40
sub_01_c019:
          CLA     
          RTS     
data_01_c01b:
    .db "PRESS RUN",0
; prints the text after its JSR, up to its zero
print_inline:
          PLA     
          STA     <zp_30
          PLA     
          STA     <zp_31
          LDY     #$01
loc_01_c02d:
          LDA     [zp_30], Y
          BEQ     loc_01_c037
          STA     VDC_DL_0002
          INY     
          BRA     loc_01_c02d
loc_01_c037:
          TYA     
          CLC     
          ADC     <zp_30
          STA     <zp_30
          LDA     <zp_31
          ADC     #$00
          PHA     
          LDA     <zp_30
          PHA     
          RTS     
data_01_c046:
	.if * > $e000
	.fail "bank $01: the stretch from $c000 (b1_init) has grown past $e000, the end of the bank"
	.endif
	.ds $e000-*, $ff
