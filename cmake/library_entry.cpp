// libdexmo.so is the dexmo_core archive linked whole; this unit only gives the target a source of its own.
