"""Whether two names are one file, for the tools that must not write over one of their inputs."""
import os


def same_file(output, path):
    """Whether writing output would write the file path: the same name, or the same file under another name (a hard
    or symbolic link, a path through other folders). A name that does not exist is no other file."""
    if os.path.realpath(output) == os.path.realpath(path):
        return True
    try:
        written, read = os.stat(output), os.stat(path)
    except OSError:
        return False
    return (written.st_dev, written.st_ino) == (read.st_dev, read.st_ino)
