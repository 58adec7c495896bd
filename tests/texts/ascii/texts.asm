bank_00.asm:     .db "PUSH RUN",0
bank_01.asm:     .db "NEW!",0
bank_01.asm:     .db "LOAD",0
bank_01.asm:     .db "SAVE",0
bank_01.asm:     .db "GAME OVER",0
bank_02.asm:     .db "TIME 99",0
bank_02.asm:     .db "Thanks for playing!",0
bank_03.asm:     .db "\eSCORE 000\n",0
