-- Loaded first of this renderer's shader scripts; says so in the log.
log("shader scripts of r1 loading: common.s")
