// Names and banks of game.pce for the search and go-to boxes.
window.TARVOLEX_INDEX = {
names: [
["main","bank_00.html#e000","00:e000"],
["a_","bank_00.html#e012","00:e012"],
["x_y","bank_00.html#e014","00:e014"],
["x_y_2","bank_00.html#e016","00:e016"],
["moved","bank_00.html#e040","00:e040"],
["le042_01","bank_00.html#e042","00:e042"],
["table","bank_00.html#e100","00:e100"],
["gfx","bank_00.html#e200","00:e200"],
["_1st","equates.html#L5","equates.asm:5"],
["far","equates.html#L6","equates.asm:6"],
["tail","equates.html#L7","equates.asm:7"],
["le020_00","equates.html#L8","equates.asm:8"],
["le002_00","equates.html#L9","equates.asm:9"],
],
banks: [
[0,0,"bank_00.html",[[0,57344],[1,57345],[31,57375],[416,57760],[3356,60700],[5683,63027],[6352,63696],[8182,65526],]],
]
};
