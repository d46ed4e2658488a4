// The descriptors a tool was started with beyond its standard streams (a shell's redirection,
// a test runner's pipes, whatever a caller leaked): the tool may be asked to read or write them
// by name (/dev/fd/N), but a forked child running module code has no business with them, so it
// closes them before the module is loaded. Only those still the same file as at the start are
// closed: a number the tool has since reused for a file of its own is left alone.
#pragma once

// Called first thing in main: notes what is open at 3 and above.
void noteInheritedDescriptors();

// In a forked child: closes each noted descriptor that still refers to the file it did. Does
// nothing on Windows, where a child inherits only the handles made inheritable for it.
void closeInheritedDescriptors();
