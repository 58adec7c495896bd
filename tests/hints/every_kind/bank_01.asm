; bank $01 of image.pce, image bytes $02000-$03fff
	.bank $01
	.org $c000
b1_init:
          LDX     #$03
loc_01_c002:
          LDA     $c015, X
          STA     $2040, X
          DEX     
          BPL     loc_01_c002
          JSR     sub_01_c019
          JSR     print_inline
data_01_c011:
    .db $48,$49,$00
code_01_c014:
          RTS     
	.if * > $c015
	.fail "bank $01: the stretch from $c000 (b1_init) has grown past $c015, a place referred to by number"
	.endif
	.org $c015
data_01_c015:
    .db $10,$20,$30,$40
sub_01_c019:
          CLA     
          RTS     
data_01_c01b:
    .db $50,$52,$45,$53,$53,$20,$52,$55
    .db $4e,$00
; prints the text after its JSR, up to its zero
print_inline:
          PLA     
          STA     <$30
          PLA     
          STA     <$31
          LDY     #$01
loc_01_c02d:
          LDA     [$30], Y
          BEQ     loc_01_c037
          STA     $0002
          INY     
          BRA     loc_01_c02d
loc_01_c037:
          TYA     
          CLC     
          ADC     <$30
          STA     <$30
          LDA     <$31
          ADC     #$00
          PHA     
          LDA     <$30
          PHA     
          RTS     
data_01_c046:
	.if * > $e000
	.fail "bank $01: the stretch from $c015 (data_01_c015) has grown past $e000, the end of the bank"
	.endif
	.ds $e000-*, $ff
