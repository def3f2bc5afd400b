// Subsystem library anchor.
