; Names that stand on no line of the project: labels of the label file and section names
; whose address is no line start here, and branch or jump targets inside an instruction,
; outside the image or in another bank.

_1st = $e010
far = $4000
tail = $e044
le020_00 = $e020
le002_00 = $e002
