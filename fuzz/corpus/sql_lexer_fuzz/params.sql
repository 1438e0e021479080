INSERT INTO t (a, b) VALUES (:name, :'my name', ?, ?);
/* block
comment */ UPDATE t SET x = x.y + 1.5e-3