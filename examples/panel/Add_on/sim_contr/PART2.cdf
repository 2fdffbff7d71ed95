; Protocol of PART2: roughing, finishing and grooving of a turned shaft.
; Announcement: channel, tool reference, tool identifier, type, length, radius, eight
;   reserved values, program line. Activation: channel, tool reference.
; Block: channel, program line, X, Z, machining time in seconds since the program start.
tsim_new_tool(1,101,ROUGH_CNMG12,510,95.000,0.800,0,0,0,0,0,0,0,0,10)
tsim_activate_tool(1,101)
tsim_block(1,20,62.000,2.000,0.90)
tsim_block(1,30,52.000,-85.000,31.40)
tsim_block(1,40,44.000,-60.000,58.75)
tsim_new_tool(1,102,FINISH_VBMT16,520,97.500,0.400,0,0,0,0,0,0,0,0,50)
tsim_block(1,50,42.000,-60.000,64.20)
tsim_activate_tool(1,102)
tsim_block(1,60,40.000,2.000,67.10)
tsim_block(1,70,40.000,-60.000,89.55)
tsim_block(1,80,50.000,-85.000,101.30)
tsim_new_tool(1,103,GROOVE_W3,530,92.000,0.200,0,0,0,0,0,0,0,0,90)
tsim_activate_tool(1,103)
tsim_block(1,100,52.000,-40.000,104.00)
tsim_block(1,110,36.000,-40.000,115.85)
tsim_block(1,120,52.000,-40.000,117.35)
tsim_terminate(1,130)
