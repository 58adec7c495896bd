main file of an earlier run
