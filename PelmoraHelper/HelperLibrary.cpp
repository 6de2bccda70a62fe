// The helper's components are compiled into this library so that tests can reach them.
