old main
