first.asm of an earlier run
