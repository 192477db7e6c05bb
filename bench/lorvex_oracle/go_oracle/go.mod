module lorvexoracle/go

go 1.19
