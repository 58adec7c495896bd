listing of an earlier run
