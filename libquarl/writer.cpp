// The writer's C API (quarl.h) over the write side of img_write.h.
