	.data
	.bank f9
	.org $2010
ram_bytes:
    .db $64,$20,$e6,$20,$60,$ff,$ff,$ff
    .db $ff,$ff,$ff,$ff,$ff,$ff,$ff,$ff

