third.asm of an earlier run
