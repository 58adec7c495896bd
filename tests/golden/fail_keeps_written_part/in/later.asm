later.asm of an earlier run
