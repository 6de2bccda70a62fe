// The interface kit: its components are added as files of this folder.
