// The update driver: its components are added as files of this folder.
