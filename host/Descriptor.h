// CDescriptor: the one thing about descriptors that differs between systems for the
// C interface's store file: a second descriptor of an open file, not inherited by
// child processes (fcntl F_DUPFD_CLOEXEC on POSIX; DuplicateHandle and a descriptor of
// the C run time over it on Windows). The two share the file's position and its lock.
#ifndef SORVEL_HOST_DESCRIPTOR_H
#define SORVEL_HOST_DESCRIPTOR_H

class CDescriptor {
public:
    CDescriptor() = delete;

    // A new descriptor of hFile's open file, the caller's to close; -1 with errno set.
    static int Duplicate(int hFile) noexcept;
};

#endif  // SORVEL_HOST_DESCRIPTOR_H
