; Protocol of PART1: face milling, centre drilling, drilling and tapping of a flange plate.
; Tool change: channel, edge, tool number, type, length, radius, five reserved values,
;   tool identifier, program line. Block: channel, program line, X, Y, Z, feed,
;   machining time in seconds since the program start.
msim_tool(1,1,1,120,85.400,31.500,0,0,0,0,0,"FACEMILL_D63",10)
msim_block(1,20,-40.000,0.000,2.000,0,0.85)
msim_block(1,30,140.000,0.000,0.000,1200,11.60)
msim_block(1,40,140.000,55.000,0.000,1200,24.95)
msim_block(1,50,-40.000,55.000,0.000,1200,38.25)
msim_tool(1,1,2,220,102.750,3.000,0,0,0,0,0,"CENTERDRILL_D6",60)
msim_block(1,70,20.000,15.000,2.000,0,41.30)
msim_block(1,80,20.000,15.000,-3.000,150,45.10)
msim_block(1,90,80.000,15.000,-3.000,150,53.35)
msim_block(1,100,80.000,40.000,-3.000,150,61.75)
msim_tool(1,1,3,200,131.200,4.250,0,0,0,0,0,"DRILL_D8.5",110)
msim_block(1,120,20.000,15.000,2.000,0,66.00)
msim_block(1,130,20.000,15.000,-24.000,180,88.40)
msim_block(1,140,80.000,15.000,-24.000,180,115.10)
msim_block(1,150,80.000,40.000,-24.000,180,142.40)
msim_tool(1,1,4,240,118.600,5.000,0,0,0,0,0,"TAP_M10",160)
msim_block(1,170,20.000,15.000,2.000,0,146.65)
msim_block(1,180,20.000,15.000,-20.000,300,164.90)
msim_block(1,190,80.000,40.000,-20.000,300,201.65)
msim_terminate(1,200)
