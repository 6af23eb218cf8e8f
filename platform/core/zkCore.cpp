// placeholder: replaced by the core library
