# The NSIS installer of the Windows build.
