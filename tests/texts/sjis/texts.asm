bank_00.asm:     .db "\xBD\xC0\xB0\xC4",0 ; ｽﾀｰﾄ
bank_01.asm:     .db "NEW!",0
bank_01.asm:     .db "LOAD",0
bank_01.asm:     .db "SAVE",0
bank_01.asm:     .db "\x83Q\x81[\x83\x80\x83I\x81[\x83o\x81[",0 ; ゲームオーバー
bank_02.asm:     .db "TIME 99",0
bank_02.asm:     .db "\x82\xA0\x82\xE8\x82\xAA\x82\xC6\x82\xA4\x82\xB2\x82\xB4\x82\xA2" ; ありがとうござい
bank_02.asm:     .db "\x82\xDC\x82\xB5\x82\xBD",0 ; ました
bank_03.asm:     .db "\eSCORE 000\n",0
