bank_00.asm:     .db $19,$1e,$1c,$11,$24,$1b,$1e,$17,$ff ; PUSH RUN
bank_01.asm:     .db $17,$0e,$20,$25,$ff ; NEW!
bank_01.asm:     .db $15,$18,$0a,$0d,$ff ; LOAD
bank_01.asm:     .db $1c,$0a,$1f,$0e,$ff ; SAVE
bank_01.asm:     .db $10,$0a,$16,$0e,$24,$18,$1f,$0e,$1b,$f0,$01,$ff ; GAME OVER♥
bank_02.asm:     .db $1d,$12,$16,$0e,$24,$09,$09,$ff ; TIME 99
bank_02.asm:     .db $80,$0e,$17,$0d,$fe ; THE END\n
bank_02.asm:     .db $1d,$11,$0a,$17,$14,$1c,$24,$0f,$18,$1b,$24 ; THANKS FOR 
bank_02.asm:     .db $19,$15,$0a,$22,$12,$17,$10,$ff ; PLAYING
bank_03.asm:     .db $1c,$0c,$18,$1b,$0e,$24,$00,$00,$00,$ff ; SCORE 000
